// One input is a command line: the arguments after the program name,
// separated by NUL bytes. The parser must return without a sanitizer
// finding, and what it returns must agree with the C library's own reading
// of the mode and with the texts it printed.

#include "fuzz/FuzzCheck.h"

#include "server/CommandLine.h"

#include <cstdint>
#include <cstdlib>

namespace {

const QByteArray kVersion = QByteArrayLiteral("1.0.0.20");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QList<QByteArray> args = size == 0 ? QList<QByteArray>() : input.split('\0');

    const CommandLine parsed = CommandLine::parse(args, kVersion);

    // The mode is what atoi makes of the first argument, when that is 5 or 6
    // (strtol: atoi without its undefined overflow).
    int expectedMode = 6;
    if (!args.isEmpty()) {
        const long first = std::strtol(args.first().constData(), nullptr, 10);
        if (first == 5 || first == 6)
            expectedMode = static_cast<int>(first);
    }
    FUZZ_CHECK(parsed.mode == expectedMode);
    FUZZ_CHECK(CommandLine::modeOf(args.value(0)).value_or(6) == expectedMode);

    FUZZ_CHECK(parsed.gui == args.contains("-gui"));
    if (parsed.debug)
        FUZZ_CHECK(parsed.output.contains("\nDebugging enabled\n"));
    if (parsed.slpRegistration)
        FUZZ_CHECK(parsed.output.contains("\nRegistration: 'slp'\n\n"));
    if (parsed.slpConfigPath)
        FUZZ_CHECK(args.contains(*parsed.slpConfigPath));
    if (parsed.endNow) {
        FUZZ_CHECK(parsed.output.endsWith(CommandLine::kUsage) ||
                   parsed.output.endsWith("\norbek Version = " + kVersion + "\n"));
    }
    if (args.isEmpty())
        FUZZ_CHECK(parsed.output.isEmpty() && !parsed.endNow);
    return 0;
}
