#pragma once
// Endpoint and program settings: one INI file in the per-user config folder
// ("pexaron-signal/settings.ini"), or the file named by the environment
// variable PEXARON_SETTINGS (tests point it at a temporary file). Every
// address the program talks to is read from here; the defaults live in one
// table in settings.cpp. Trading settings per broker use QSettings elsewhere.
#include <QString>
#include <QVariant>

namespace platform::settings {

// The file in use.
QString file_path();
// The value of key, or its default from the table (empty text when the key is
// not in the table). An empty stored text also gives the default.
QString value(const QString& key);
int int_value(const QString& key);
void set_value(const QString& key, const QVariant& value);
// The default of key from the table.
QString default_value(const QString& key);
// Re-reads the file (after PEXARON_SETTINGS changed, in tests).
void reload();

}  // namespace platform::settings
