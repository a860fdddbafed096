#include "server/usb/USBFrameInbox.h"

#include <utility>

void USBFrameInbox::add(quint64 serial, QByteArray bytes, std::shared_ptr<std::atomic<int>> pending)
{
    bool wasEmpty;
    {
        QMutexLocker lock(&m_mutex);
        wasEmpty = m_frames.empty();
        m_frames.push_back(Frame{serial, std::move(bytes), std::move(pending)});
    }
    // The lock is not held for the signal: the main thread may be waiting
    // for it in takeAll. A frame added after the main thread emptied the
    // inbox finds it empty again and signals anew, so none is left behind.
    if (wasEmpty)
        emit framesWaiting();
}

void USBFrameInbox::takeAll(std::vector<Frame> &frames)
{
    frames.clear();
    QMutexLocker lock(&m_mutex);
    // Swapping hands back the caller's emptied vector, so that neither side
    // allocates once both have grown to the usual batch.
    m_frames.swap(frames);
}
