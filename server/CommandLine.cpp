#include "server/CommandLine.h"

#include <limits>

namespace {

const QByteArray kGuiOption = QByteArrayLiteral("-gui");

bool isCBlank(char c)
{
    // isspace in the C locale, which is what atoi skips.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

QByteArray formatted(const char *format, const QByteArray &value)
{
    // The one %s of each printf text; the value is data and never becomes
    // part of a format.
    QByteArray text(format);
    const int at = text.indexOf("%s");
    return text.replace(at, 2, value);
}

} // namespace

const char *const CommandLine::kUsage =
    "\nValid command line options:\n"
    "--register slp|ravlo6               register with slp or ravlo6 (default ravlo6)\n"
    "-r slp|ravlo6                       same as --register\n"
    "--configure pathto:slp.conf       path to slp.conf for slpd to use\n"
    "-c pathto:slp.conf                same as --configure\n"
    "--debug                           enable debug output to console\n"
    "-d                                same as --debug\n"
    "--version                          display version and exit\n"
    "-v                                same as --version\n"
    "--help                            print this help and exit\n"
    "-h                                same as --help\n\n";

std::optional<int> CommandLine::modeOf(const QByteArray &argument)
{
    const char *p = argument.constData();
    const char *const end = p + argument.size();
    while (p != end && isCBlank(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Saturates instead of overflowing: any number past 6 is as good as
    // another here.
    long long value = 0;
    while (p != end && *p >= '0' && *p <= '9') {
        if (value < std::numeric_limits<int>::max())
            value = value * 10 + (*p - '0');
        ++p;
    }
    if (negative)
        value = -value;
    if (value == 5 || value == 6)
        return static_cast<int>(value);
    return std::nullopt;
}

CommandLine CommandLine::parse(int argc, const char *const *argv, const QByteArray &versionText)
{
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    return parse(args, versionText);
}

CommandLine CommandLine::parse(const QList<QByteArray> &args, const QByteArray &versionText)
{
    CommandLine result;
    int i = 0;
    if (!args.isEmpty()) {
        if (const std::optional<int> mode = modeOf(args.first())) {
            result.mode = *mode;
            i = 1;
        }
    }

    for (; i < args.size(); ++i) {
        const QByteArray &arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == "--register" || arg == "-r") {
            if (!hasValue) {
                // Spelt so since the first release; kept for scripts that
                // match the text.
                result.output += "\nInvalid register option, defauting to 'ravlo6'\n";
                continue;
            }
            const QByteArray &value = args.at(++i);
            if (value == "slp") {
                result.slpRegistration = true;
                result.output += "\nRegistration: 'slp'\n\n";
            } else if (value == "ravlo6") {
                result.slpRegistration = false;
                result.output += "\nRegistration: 'ravlo6'\n\n";
            } else {
                result.output += "\nInvalid register option, defaulting to 'ravlo6'\n";
            }
        } else if (arg == "--configure" || arg == "-c") {
            if (!hasValue) {
                result.output += "\nInvalid slp configure option !!! \n";
                continue;
            }
            result.slpConfigPath = args.at(++i);
        } else if (arg == "--debug" || arg == "-d") {
            result.debug = true;
            result.output += "\nDebugging enabled\n";
        } else if (arg == "--version" || arg == "-v") {
            result.output += formatted("\norbek Version = %s\n", versionText);
            result.endNow = true;
            break;
        } else if (arg == "--help" || arg == "-h") {
            result.output += kUsage;
            result.endNow = true;
            break;
        } else if (arg != kGuiOption) {
            result.output += formatted("\nInvalid command line args, ignoring %s\n", arg);
        }
    }

    // Looked for in every argument, even one an option took as its value.
    result.gui = args.contains(kGuiOption);
    return result;
}
