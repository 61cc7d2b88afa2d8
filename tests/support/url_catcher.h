#pragma once
// Takes the URLs the desktop would open, per scheme, instead of a browser,
// while it lives.
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace test_support {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher()
    {
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlCatcher() override
    {
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }

private:
    static constexpr const char* kSchemes[] = {"http", "https", "file", "javascript", "ftp", "mailto"};
};

}  // namespace test_support
