#pragma once

#include <QByteArray>
#include <QtEndian>

// A bounded cursor over bytes that arrived, reading big-endian fields in
// order. A read that does not fit in what is left fails and leaves both the
// value and the cursor as they were, so nothing past the end is ever read.
//
// For the Qt side's Vesk frames (QByteArray, Qt integer types). The stack
// reads through PduCodec.h's readers (one field at a pointer) or SDT's
// CWireReader (a record of many fields, checked once).
class BigEndianReader
{
public:
    BigEndianReader(const char *data, int size)
        : m_position(data), m_remaining(data && size > 0 ? size : 0)
    {}
    explicit BigEndianReader(const QByteArray &bytes)
        : BigEndianReader(bytes.constData(), bytes.size())
    {}

    int remaining() const { return m_remaining; }

    bool readU16(quint16 &value) { return read(value); }
    bool readU32(quint32 &value) { return read(value); }

private:
    template <typename T> bool read(T &value)
    {
        if (m_remaining < int(sizeof(T)))
            return false;
        value = qFromBigEndian<T>(m_position);
        m_position += sizeof(T);
        m_remaining -= int(sizeof(T));
        return true;
    }

    const char *m_position;
    int m_remaining;
};
