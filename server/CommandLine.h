#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// veskserver's command line, read without side effects: what the original
// start-up printed and set while it walked argv is collected here, and main
// prints it and applies it. Keeping it pure lets every text be checked byte
// for byte and the whole parser be fuzzed.
class CommandLine
{
public:
    static constexpr int kDefaultMode = 6;

    // The usage text "--help" prints, all eleven lines.
    static const char *const kUsage;

    // args are the arguments after the program name, as the C runtime gives
    // them. versionText fills the "--version" line.
    static CommandLine parse(const QList<QByteArray> &args, const QByteArray &versionText);
    static CommandLine parse(int argc, const char *const *argv, const QByteArray &versionText);

    // The mode a first argument selects: like atoi, the decimal number it
    // starts with (after blanks and a sign); only 5 and 6 count.
    static std::optional<int> modeOf(const QByteArray &argument);

    // Everything start-up prints for this command line, in order.
    QByteArray output;
    int mode = kDefaultMode;
    bool debug = false;
    // "--register slp": the bridge registers its receivers through SLP.
    bool slpRegistration = false;
    // The last "--configure" path, for the environment entry OpenSLPConfig.
    std::optional<QByteArray> slpConfigPath;
    // "-gui" anywhere: the application is made with a graphical interface.
    bool gui = false;
    // "--help" or "--version": start-up ends here with exit code 0.
    bool endNow = false;
};
