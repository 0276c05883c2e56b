#pragma once

#include <string>

namespace tarnwick::service {

struct PollMeans;

// The subnet sweep of a switch whose addresses are to be searched: the sweep
// worker over the switch's /24, awaited until it has started its last probe.
// A failure is one journal line.
void sweepSubnet(const PollMeans& means, const std::string& switchIp);

}  // namespace tarnwick::service
