#include "core.h"

#include "DuraZavuzovi/durazavuzovi.h"
#include "DuraZavuzovi/exchange_operations.h"
#include "chromedriver_lookup.h"
#include "global_value.h"
#include "platform/exit_hooks.h"
#include "platform/logging.h"
#include "platform/quit_signals.h"
#include "platform/settings.h"
#include "platform/webdriver.h"

#include <QApplication>
#include <QFontDatabase>
#include <QSettings>

#include <cstdio>
#include <iostream>
#include <utility>

namespace core {

namespace {

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

// ============================== driver lookup =============================

Download_chrome_drive::Download_chrome_drive()
    : Download_chrome_drive(chromedriver_lookup::configured_or_path_driver,
                            chromedriver_lookup::system_location_driver)
{
}

Download_chrome_drive::Download_chrome_drive(DriverLookup first, DriverLookup second)
    : first_(std::move(first)), second_(std::move(second))
{
}

Download_chrome_drive::~Download_chrome_drive()
{
    // Every lookup step has a deadline, so this wait ends.
    wait();
}

void Download_chrome_drive::run()
{
    global_value::guarded("Download_chrome_drive.run", [this] { install_chrome_driver(first_, second_); });
}

void install_chrome_driver(const DriverLookup& first, const DriverLookup& second)
{
    global_value::SharedState& gv = global_value::state();
    try {
        if (first)
            gv.chrome_path.set(first());
    } catch (const std::exception& e) {
        // The second lookup may still find a driver.
        say(std::string("chromedriver lookup failed: ") + e.what());
    } catch (...) {
        say("chromedriver lookup failed");
    }
    if (!gv.chrome_path.get() && second)
        gv.chrome_path.set(second());
    say(gv.chrome_path.get().value_or("None"));
    say("chromedriver install finish");
}

// ================================ holder ==================================

MyMainWindow::MyMainWindow()
{
    w = std::make_unique<DuraZavuzovi::DashboardWindow>();
    w->show();
    d_thread = std::make_unique<Download_chrome_drive>();
    d_thread->start();
}

MyMainWindow::~MyMainWindow() = default;

// ================================ start-up ================================

void load_window_module()
{
    // The window module brings the program's modules up in this order; each
    // step runs once per process, however often this is called.
    using namespace DuraZavuzovi::module_init;
    shared_state();
    log_configuration();
    broker_client_loggers();
    icon_bundles();
    legacy_form_attributes();
    exchange_clients();
    announce();
}

void before_application()
{
    load_window_module();
    qputenv("QT_FONT_DPI", "100");
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    global_value::state().QSet.set(std::make_shared<QSettings>(QStringLiteral("Verivevi"), QStringLiteral("Marquix")));
}

QFont load_application_font(const QString& font_file)
{
    const int id = QFontDatabase::addApplicationFont(font_file);
    if (id != -1) {
        say("load embedded font");
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return QFont(families.value(0), 9);
    }
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Roboto"));
    say("Failed to load embedded font");
    return font;
}

void log_unhandled_exception(const std::exception_ptr& error)
{
    platform::log::error("core", platform::log::mask_secrets("Unhandled exception\n" + global_value::error_report("core", error)));
}

void myexcepthook()
{
    say("crash!!!");
}

bool install_quit_handling()
{
    platform::ExitHooks::instance().install_on_about_to_quit();
    // SIGTERM and SIGINT end the program as closing its window does: the
    // window finishes its trades before the exit hooks close any link. The
    // quit is posted, as the close of the last window posts it, so what was
    // queued during the close (a signal that came while the window waited
    // for its trades) still reaches the window, which logs it as not traded.
    return platform::quit_signals::install([] {
        DuraZavuzovi::close_windows_for_the_end();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
}

int main(int argc, char** argv)
{
    try {
        before_application();
        QApplication app(argc, argv);
        install_quit_handling();
        platform::settings::warn_when_secrets_readable();
        // Browser profiles a killed run left behind.
        platform::WebDriver::remove_stale_profiles();
        QApplication::setFont(load_application_font());
        MyMainWindow window;
        return app.exec();
    } catch (...) {
        std::cerr << platform::log::mask_secrets(global_value::error_report("start-up", std::current_exception())) << std::endl;
        return 1;
    }
}

}  // namespace core
