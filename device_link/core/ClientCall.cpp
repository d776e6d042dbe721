#include "device_link/core/ClientCall.h"

namespace quorvel {
namespace {

// How many client callbacks the thread is inside, nested.
thread_local int t_depth = 0;

}  // namespace

ClientCall::Mark::Mark() { ++t_depth; }

ClientCall::Mark::~Mark() { --t_depth; }

bool ClientCall::Running() { return t_depth > 0; }

}  // namespace quorvel
