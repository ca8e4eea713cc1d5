#pragma once

#include <memory>

#include "phonelink/SocketChannel.h"

// Owns an adb connection: closes (and so deletes) the channel at scope end.
struct ChannelDeleter {
    void operator()(SocketChannel* channel) const { channel->close(); }
};
using ChannelPtr = std::unique_ptr<SocketChannel, ChannelDeleter>;
