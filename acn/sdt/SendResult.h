#pragma once

namespace sdt {

// What became of a client send.
enum class SendResult
{
    kTaken,
    // A member has yet to acknowledge enough: try again once
    // ISDTProtocolNotify::RoomToSend says so.
    kNoRoom,
    // It can never go: no such sender, session or member, or too long.
    kRefused,
};

} // namespace sdt
