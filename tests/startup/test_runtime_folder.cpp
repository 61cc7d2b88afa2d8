// The working folder the README's run command prepares: started there, the
// program finds every picture it looks for beside it (the Deriv tile's
// picture) and its font.
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

QString program()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath("../src/pexaron-signal");
}

// Runs the program in `folder` until it has looked for the Deriv picture,
// then stops it; returns what it printed.
std::string output_until_the_picture_lookup(const QString& folder)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(program(), QStringList());
    std::string out;
    if (!p.waitForStarted(30000))
        return out;
    QDeadlineTimer deadline(60000);
    while (out.find("image file ") == std::string::npos && out.find("deriv.png\n") == std::string::npos &&
           !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(1000);
        out += p.readAllStandardOutput().toStdString();
    }
    p.kill();
    p.waitForFinished(10000);
    return out + p.readAllStandardOutput().toStdString();
}

}  // namespace

TEST(RuntimeFolder, TheRunCommandsFolderHoldsTheDerivPicture)
{
    if (!QFileInfo(program()).isExecutable())
        GTEST_SKIP() << "the program is not built next to the tests";
    test_support::TestEnv env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.filePath("runtime");
    const int prepared = QProcess::execute(
        "bash", {QStringLiteral(PEXARON_SOURCE_DIR "/scripts/prepare-runtime.sh"), runtime});
    ASSERT_EQ(prepared, 0);
    // Preparing again (a second run) changes nothing and fails nothing.
    ASSERT_EQ(QProcess::execute("bash", {QStringLiteral(PEXARON_SOURCE_DIR "/scripts/prepare-runtime.sh"), runtime}),
              0);

    const std::string out = output_until_the_picture_lookup(runtime);
    EXPECT_EQ(out.find("image file missing"), std::string::npos) << out;
    const std::string picture = QDir(runtime).filePath("image/deriv.png").toStdString();
    EXPECT_NE(out.find(picture), std::string::npos) << out;
    EXPECT_TRUE(QImage(QString::fromStdString(picture)).size() == QImage(":/Icons/deriv.png").size());
}
