// The closing thread of the process: runs clean-ups that must wait for a task from that
// very task's own stack (a store closed inside one of its listeners). Jobs run one after
// another in the order given; at process exit the thread finishes what it holds and ends.
#pragma once

#include <functional>

namespace vantrell::app {

void CloseElsewhere(std::function<void()> job);

}  // namespace vantrell::app
