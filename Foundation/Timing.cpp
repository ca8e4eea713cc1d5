#include "Foundation/Timing.h"

TimingTable& Timing() {
    static TimingTable table;
    return table;
}
