// One input is a stored settings value: byte 0 picks the key, byte 1 the
// form QSettings would hand over (text, or a list as an unquoted INI value
// with commas gives), the rest is the text. The check must return without a
// sanitizer finding, agree with a plain reading of decimal numbers, and
// never hand out a value the server cannot use.

#include "fuzz/FuzzCheck.h"

#include "server/ServerSettings.h"

#include <QStringList>

#include <cstdint>
#include <optional>

namespace {

using Key = ServerSettings::Key;

// Optional sign and ASCII digits only; nullopt for anything else or for a
// magnitude no key accepts anyway.
std::optional<long long> plainNumber(const QByteArray &text)
{
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > 10'000'000'000LL)
            value = 10'000'000'000LL;
    }
    return negative ? -value : value;
}

bool acceptable(Key key, long long value)
{
    if (key == Key::NetworkTimeout)
        return value == -1 || (value >= 1 && value <= 2147483647LL);
    return value >= 1 && value <= 65535;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const Key key = ServerSettings::kAllKeys[data[0] % 6];
    const bool asList = data[1] & 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), static_cast<int>(size - 2));
    const QString text = QString::fromUtf8(bytes);
    const QVariant stored = asList ? QVariant(text.split(QLatin1Char(','))) : QVariant(text);

    const ServerSettings::Checked checked = ServerSettings::check(key, stored);
    const bool refused = !checked.warning.isEmpty();

    if (refused) {
        FUZZ_CHECK(checked.value == ServerSettings::defaultValue(key));
        FUZZ_CHECK(checked.warning.startsWith(QStringLiteral("VESK: invalid value \"")));
        FUZZ_CHECK(checked.warning.contains(ServerSettings::keyName(key)));
    }
    if (key == Key::NetworkAdapter) {
        FUZZ_CHECK(checked.value.userType() == QMetaType::QString);
        FUZZ_CHECK(refused == asList);
        if (!refused)
            FUZZ_CHECK(checked.value.toString() == text);
        return 0;
    }

    FUZZ_CHECK(checked.value.userType() == QMetaType::Int);
    FUZZ_CHECK(acceptable(key, checked.value.toInt()));
    // Only text made of a sign and digits counts, and only in range; a
    // QString's own number reading must not widen that (other digit
    // scripts, blanks, group separators).
    const std::optional<long long> number = asList ? std::nullopt : plainNumber(text.toUtf8());
    const bool expectAccepted = number && acceptable(key, *number);
    FUZZ_CHECK(refused == !expectAccepted);
    if (expectAccepted)
        FUZZ_CHECK(checked.value.toInt() == *number);
    return 0;
}
