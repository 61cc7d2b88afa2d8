#pragma once
// Process start-up: Qt attributes, the application object, the font, the main
// window, the browser-driver lookup and the event loop.
#include <QFont>
#include <QString>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace DuraZavuzovi {
class DashboardWindow;
}

namespace core {

// A driver lookup: a chromedriver path, null for none; it may throw.
using DriverLookup = std::function<std::optional<std::string>()>;

// Finds a chromedriver for the installed browser once, off the GUI thread,
// and publishes its path as the shared chrome_path.
class Download_chrome_drive : public QThread {
public:
    // By default: the configured or PATH driver first, the system locations second.
    Download_chrome_drive();
    Download_chrome_drive(DriverLookup first, DriverLookup second);
    // Waits for the lookup: a running thread is never destroyed.
    ~Download_chrome_drive() override;

protected:
    void run() override;

private:
    DriverLookup first_;
    DriverLookup second_;
};

// The lookup itself, on the calling thread: the first lookup's path, else the
// second's, into chrome_path; then the path ("None" when null) and
// "chromedriver install finish" on the console. A failing first lookup is
// reported on the console and the second still runs; an error of the second
// goes to the caller.
void install_chrome_driver(const DriverLookup& first, const DriverLookup& second);

// Holds the main window and the driver thread for as long as the event loop
// runs: builds and shows the window, then starts the lookup.
class MyMainWindow {
public:
    MyMainWindow();
    ~MyMainWindow();
    MyMainWindow(const MyMainWindow&) = delete;
    MyMainWindow& operator=(const MyMainWindow&) = delete;

    std::unique_ptr<DuraZavuzovi::DashboardWindow> w;
    std::unique_ptr<Download_chrome_drive> d_thread;
};

// What loading the main window module does before the application object
// exists: the shared state's defaults, the log output, and the legacy form's
// Qt attributes (high-DPI scaling and pixmaps, 96 DPI) with QT_FONT_DPI "2".
void load_window_module();
// Start-up steps before the application object: the window module, then
// QT_FONT_DPI "100", AA_UseHighDpiPixmaps and the settings store QSet.
void before_application();
// Adds the font file (relative to the working folder) and returns the font
// to use: its first family at 9 pt ("load embedded font"), else the current
// default font with the family "Roboto" ("Failed to load embedded font").
QFont load_application_font(const QString& font_file = QStringLiteral("image/Roboto-Regular.ttf"));

// What the program sets up once its application object exists, before its
// window: the exit hooks run on aboutToQuit, and SIGTERM and SIGINT close the
// windows (as their close buttons do, whatever dialog is open) and then quit
// the event loop once what was queued meanwhile has been handled. False
// when the signal handlers could not be installed.
bool install_quit_handling();

// Handlers for uncaught errors; nothing installs them.
void log_unhandled_exception(const std::exception_ptr& error);
void myexcepthook();

// The program: returns the event loop's exit code, 1 when start-up fails.
// SIGTERM and SIGINT close the windows and quit the event loop (the exit
// hooks run); browser profiles left by a killed run are removed at start.
int main(int argc, char** argv);

}  // namespace core
