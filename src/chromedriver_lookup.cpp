/*
 * Pairs an installed browser with a chromedriver by running each with --version and comparing
 * major numbers. Both driver lookups build a list of paths and hand it to
 * driver_for_installed_browser, which asks the browser first; when no browser gives a version, no
 * driver is run. Nothing is remembered between calls, so a lookup starts its child processes
 * afresh and blocks the calling thread while they run.
 */
#include "chromedriver_lookup.h"

#include "platform/settings.h"
#include "platform/spawn.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cctype>

namespace chromedriver_lookup {

namespace {

void append_unique(QStringList& list, const QString& item)
{
    if (!item.isEmpty() && !list.contains(item))
        list.append(item);
}

std::optional<std::string> driver_for_installed_browser(const QStringList& candidates)
{
    const std::optional<int> browser = browser_major_version();
    if (!browser)
        return std::nullopt;
    return matching_driver(candidates, *browser);
}

}  // namespace

std::optional<int> major_version(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            continue;
        if (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '.'))
            continue;  // inside a word or a later part of a number
        std::size_t j = i;
        long value = 0;
        // Reads six digits at most, so value cannot overflow. In a longer number the next
        // character is another digit, not a dot, and no version is taken from it.
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && value < 100000) {
            value = value * 10 + (text[j] - '0');
            ++j;
        }
        // A dot and a digit must follow. In "Build 7, 120.0.1" the 7 is passed over and 120 is
        // returned.
        if (j < text.size() && text[j] == '.' && j + 1 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[j + 1])))
            return static_cast<int>(value);
        i = j;
    }
    return std::nullopt;
}

std::optional<std::string> version_text(const QString& program, std::chrono::milliseconds deadline)
{
    // Killed with this program, should it end while the child hangs.
    platform::TiedProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, {QStringLiteral("--version")});
    // Starting and finishing each get the full deadline, so one call can last about twice that,
    // plus the second allowed after a kill.
    if (!process.waitForStarted(static_cast<int>(deadline.count())))
        return std::nullopt;
    if (!process.waitForFinished(static_cast<int>(deadline.count()))) {
        process.kill();
        // Lets the killed child end before the process object is destroyed.
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput().toStdString();
}

QStringList browser_candidates()
{
    QStringList list;
    // The configured browser goes first. A name missing from PATH comes back as an empty string,
    // which append_unique drops.
    append_unique(list, platform::settings::value(QStringLiteral("browser/chrome")).trimmed());
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "chrome"})
        append_unique(list, QStandardPaths::findExecutable(QString::fromLatin1(name)));
    return list;
}

std::optional<int> browser_major_version()
{
    for (const QString& browser : browser_candidates()) {
        // A browser that fails to run or prints no version does not end the search; the next
        // candidate is asked.
        if (const std::optional<std::string> text = version_text(browser))
            if (const std::optional<int> major = major_version(*text))
                return major;
    }
    return std::nullopt;
}

std::optional<std::string> matching_driver(const QStringList& candidates, int browser_major)
{
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // The file test matters because a directory can carry the executable bit too.
        if (!info.isFile() || !info.isExecutable())
            continue;
        const std::optional<std::string> text = version_text(info.absoluteFilePath());
        // A text without a readable version gives nullopt, which is unequal to any number, so that
        // driver is skipped as well.
        if (!text || major_version(*text) != browser_major)
            continue;
        return info.absoluteFilePath().toStdString();
    }
    return std::nullopt;
}

std::optional<std::string> configured_or_path_driver()
{
    QStringList candidates;
    append_unique(candidates, platform::settings::value(QStringLiteral("browser/chromedriver")).trimmed());
    append_unique(candidates, QStandardPaths::findExecutable(QStringLiteral("chromedriver")));
    return driver_for_installed_browser(candidates);
}

QStringList system_locations()
{
    return {QStringLiteral("/usr/bin/chromedriver"), QStringLiteral("/usr/lib/chromium/chromedriver"),
            QStringLiteral("/usr/lib/chromium-browser/chromedriver"), QStringLiteral("/usr/local/bin/chromedriver"),
            QStringLiteral("/snap/bin/chromium.chromedriver"), QStringLiteral("/opt/google/chrome/chromedriver")};
}

std::optional<std::string> system_location_driver()
{
    return driver_for_installed_browser(system_locations());
}

}  // namespace chromedriver_lookup
