#pragma once
// The main window. For now only its frame: title and icon.
#include <QWidget>

namespace DuraZavuzovi {

class DashboardWindow : public QWidget {
    Q_OBJECT
public:
    explicit DashboardWindow(QWidget* parent = nullptr);
};

}  // namespace DuraZavuzovi
