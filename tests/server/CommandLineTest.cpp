#include "server/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const QByteArray kVersion = QByteArrayLiteral("1.0.0.20");

// Written out here rather than taken from the parser, so a changed byte in
// either place shows.
const char *const kUsageLines[] = {
    "\nValid command line options:\n",
    "--register slp|ravlo6               register with slp or ravlo6 (default ravlo6)\n",
    "-r slp|ravlo6                       same as --register\n",
    "--configure pathto:slp.conf       path to slp.conf for slpd to use\n",
    "-c pathto:slp.conf                same as --configure\n",
    "--debug                           enable debug output to console\n",
    "-d                                same as --debug\n",
    "--version                          display version and exit\n",
    "-v                                same as --version\n",
    "--help                            print this help and exit\n",
    "-h                                same as --help\n\n",
};

QByteArray usage()
{
    QByteArray text;
    for (const char *line : kUsageLines)
        text += line;
    return text;
}

const QByteArray kDebugText = "\nDebugging enabled\n";
const QByteArray kVersionText = "\norbek Version = 1.0.0.20\n";
const QByteArray kSlpText = "\nRegistration: 'slp'\n\n";
const QByteArray kRavloText = "\nRegistration: 'ravlo6'\n\n";
const QByteArray kBadRegister = "\nInvalid register option, defaulting to 'ravlo6'\n";
const QByteArray kMissingRegister = "\nInvalid register option, defauting to 'ravlo6'\n";
const QByteArray kMissingConfigure = "\nInvalid slp configure option !!! \n";

QByteArray ignoring(const char *arg)
{
    return QByteArray("\nInvalid command line args, ignoring ") + arg + "\n";
}

struct Case
{
    Case(const char *caseName, std::vector<const char *> arguments, QByteArray printed)
        : name(caseName), args(std::move(arguments)), output(std::move(printed))
    {}
    Case &inMode(int m)
    {
        mode = m;
        return *this;
    }
    Case &withDebug()
    {
        debug = true;
        return *this;
    }
    Case &withSlp()
    {
        slp = true;
        return *this;
    }
    Case &withConfig(const QByteArray &path)
    {
        configPath = path;
        return *this;
    }
    Case &withGui()
    {
        gui = true;
        return *this;
    }
    Case &ending()
    {
        endNow = true;
        return *this;
    }

    const char *name;
    std::vector<const char *> args;
    QByteArray output;
    int mode = 6;
    bool debug = false;
    bool slp = false;
    std::optional<QByteArray> configPath;
    bool gui = false;
    bool endNow = false;
};

std::vector<Case> cases()
{
    const QByteArray longPath(4096, 'p');
    return {
        Case("no arguments", {}, ""),
        Case("mode 5 then debug", {"5", "-d"}, kDebugText).inMode(5).withDebug(),
        Case("long debug option", {"--debug"}, kDebugText).withDebug(),
        Case("unknown number is an argument", {"7"}, ignoring("7")),
        Case("only the first argument selects the mode", {"-d", "5"}, kDebugText + ignoring("5"))
            .withDebug(),
        Case("mode taken once", {"5", "6"}, ignoring("6")).inMode(5),
        Case("options match case", {"-D", "--Debug"}, ignoring("-D") + ignoring("--Debug")),
        Case("unknown arguments go on", {"-x", "-d"}, ignoring("-x") + kDebugText).withDebug(),

        Case("-gui alone", {"-gui"}, "").withGui(),
        Case("-gui among others", {"5", "-gui", "-d"}, kDebugText).inMode(5).withDebug().withGui(),
        Case("-gui taken as a register value still counts", {"-r", "-gui"}, kBadRegister).withGui(),
        Case("-gui must match exactly", {"--gui"}, ignoring("--gui")),

        Case("-r last", {"-r"}, kMissingRegister),
        Case("--register last", {"--register"}, kMissingRegister),
        Case("-r unknown value", {"-r", "foo"}, kBadRegister),
        Case("-r slp", {"-r", "slp"}, kSlpText).withSlp(),
        Case("--register ravlo6", {"--register", "ravlo6"}, kRavloText),
        Case("slp stays on after a bad value", {"-r", "slp", "-r", "foo"}, kSlpText + kBadRegister)
            .withSlp(),
        Case("slp stays on when the value is missing", {"-r", "slp", "-r"},
             kSlpText + kMissingRegister)
            .withSlp(),
        Case("ravlo6 turns slp off", {"-r", "slp", "-r", "ravlo6"}, kSlpText + kRavloText),
        Case("register value matches case", {"-r", "SLP"}, kBadRegister),

        Case("-c last", {"-c"}, kMissingConfigure),
        Case("--configure last", {"5", "--configure"}, kMissingConfigure).inMode(5),
        Case("-c path", {"-c", "slp.conf"}, "").withConfig("slp.conf"),
        Case("-c takes an option as its path", {"-c", "-h"}, "").withConfig("-h"),
        Case("last -c wins", {"-c", "a.conf", "--configure", "b.conf"}, "").withConfig("b.conf"),
        Case("-c path of any length", {"-c", longPath.constData()}, "").withConfig(longPath),

        Case("-d -v", {"-d", "-v"}, kDebugText + kVersionText).withDebug().ending(),
        Case("--version ends at once", {"--version", "-d", "-gui"}, kVersionText)
            .withGui()
            .ending(),
        Case("mode before --version", {"5", "-v"}, kVersionText).inMode(5).ending(),
        Case("--help", {"--help"}, usage()).ending(),
        Case("-h after others", {"-x", "-r", "slp", "-h", "-d"},
             ignoring("-x") + kSlpText + usage())
            .withSlp()
            .ending(),
    };
}

TEST(CommandLineTest, ParsesEveryCase)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> args;
        for (const char *arg : c.args)
            args.append(arg);

        const CommandLine parsed = CommandLine::parse(args, kVersion);

        EXPECT_EQ(parsed.output.toStdString(), c.output.toStdString()) << c.name;
        EXPECT_EQ(parsed.mode, c.mode) << c.name;
        EXPECT_EQ(parsed.debug, c.debug) << c.name;
        EXPECT_EQ(parsed.slpRegistration, c.slp) << c.name;
        EXPECT_EQ(parsed.slpConfigPath.has_value(), c.configPath.has_value()) << c.name;
        if (parsed.slpConfigPath && c.configPath) {
            EXPECT_EQ(*parsed.slpConfigPath, *c.configPath) << c.name;
        }
        EXPECT_EQ(parsed.gui, c.gui) << c.name;
        EXPECT_EQ(parsed.endNow, c.endNow) << c.name;
    }
}

TEST(CommandLineTest, FirstArgumentSelectsAModeLikeAtoi)
{
    struct ModeCase
    {
        const char *arg;
        std::optional<int> mode;
    };
    const ModeCase table[] = {
        {"5", 5},
        {"6", 6},
        {"5abc", 5},
        {"+6", 6},
        {" 6", 6},
        {"\t\n5", 5},
        {"05", 5},
        {"0000000006", 6},
        {"6 ", 6},
        {"56", std::nullopt},
        {"-5", std::nullopt},
        {"7", std::nullopt},
        {"", std::nullopt},
        {"abc5", std::nullopt},
        {"+-5", std::nullopt},
        {"- 5", std::nullopt},
        {"99999999999999999999995", std::nullopt},
        {"4294967301", std::nullopt}, // 2^32 + 5: no wrap-around to 5
    };
    for (const ModeCase &c : table) {
        const std::string name = std::string("argument \"") + c.arg + "\"";
        EXPECT_EQ(CommandLine::modeOf(c.arg), c.mode) << name;

        const CommandLine parsed = CommandLine::parse(QList<QByteArray>{c.arg, "-d"}, kVersion);
        if (c.mode) {
            EXPECT_EQ(parsed.mode, *c.mode) << name;
            EXPECT_EQ(parsed.output, kDebugText) << name << ": consumed, not reported";
        } else {
            EXPECT_EQ(parsed.mode, 6) << name;
            EXPECT_EQ(parsed.output, ignoring(c.arg) + kDebugText)
                << name << ": goes on as an argument";
        }
    }
}

TEST(CommandLineTest, UsageTextHasElevenExactLines)
{
    EXPECT_EQ(QByteArray(CommandLine::kUsage).toStdString(), usage().toStdString());
}

TEST(CommandLineTest, ArgvFormSkipsTheProgramName)
{
    const char *const argv[] = {"veskserver", "5", "-v", nullptr};
    const CommandLine parsed = CommandLine::parse(3, argv, QByteArrayLiteral("0.0.0.0"));
    EXPECT_EQ(parsed.mode, 5);
    EXPECT_EQ(parsed.output, QByteArray("\norbek Version = 0.0.0.0\n"));
    EXPECT_TRUE(parsed.endNow);
}

TEST(CommandLineTest, ArgumentTextIsNeverAFormat)
{
    const CommandLine parsed = CommandLine::parse(QList<QByteArray>{"%s%n%x"}, kVersion);
    EXPECT_EQ(parsed.output, ignoring("%s%n%x"));
    const CommandLine version = CommandLine::parse(QList<QByteArray>{"-v"}, "%s%d");
    EXPECT_EQ(version.output, QByteArray("\norbek Version = %s%d\n"));
}

} // namespace
