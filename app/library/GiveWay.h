#pragma once
// Work that may take every processor for seconds (the stamping race, the check of a long custody
// chain) runs on threads that give way to the window's, so that the window stays responsive.

namespace Tessarine::Win::App {

// Lowers the calling thread below the window's: the idle scheduling policy, which puts it aside at
// once for any other thread, and a nice value for a system that refuses the policy. Threads it
// starts afterwards inherit both.
void GiveWayToTheWindow() noexcept;

} // namespace Tessarine::Win::App
