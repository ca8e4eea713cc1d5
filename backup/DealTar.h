#pragma once

class IBackupProgress;
class SocketChannel;

// The phone's data stream: asks vexabox (behind the forwarded port 8123) for
// the tar of /data, stores it as "data.tar" in the current folder, and
// unpacks it there into "data/".
class DealTar {
public:
    DealTar() = default;
    DealTar(const DealTar&) = delete;
    DealTar& operator=(const DealTar&) = delete;

    // Receives the whole stream into "data.tar" (0600), reporting progress
    // from 0.1 up to 0.9 (null: no reports). dataSizeKB is the expected size.
    // False when the port cannot be reached, the request cannot be sent,
    // the stream breaks or stays silent for Timing().tarStreamIdleMs, or
    // data.tar cannot be written.
    bool receiveTar(IBackupProgress* progress, int dataSizeKB);

    // Unpacks "data.tar" into a fresh "data/" with tools/7za. True when 7za
    // ended with 0 and the tree is in place.
    bool tarExtract();

private:
    bool ReceiveInto(int fd, IBackupProgress* progress, int dataSizeKB);

    SocketChannel* channel_ = nullptr;  // set only inside receiveTar
};

// The PC and phone port of the stream.
inline constexpr int TAR_STREAM_PORT = 8123;
