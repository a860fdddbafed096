#include "platform/RandomSource.h"

namespace platform {

RandomSource::~RandomSource() = default;

RandomSource &RandomSource::system()
{
    static SeededRandomSource source(std::random_device{}());
    return source;
}

SeededRandomSource::SeededRandomSource(std::uint32_t seed) : m_engine(seed) {}

int SeededRandomSource::draw()
{
    // The engine's raw output is uniform over 32 bits, so its top 15 bits
    // are uniform over 0..kMax without the bias of a modulo.
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(m_engine() >> 17);
}

} // namespace platform
