#pragma once

namespace tarnwick::mail {
class MailOutbox;
}  // namespace tarnwick::mail

namespace tarnwick::service {

class Tmvtarnwick;

// Blocks the control signals (SIGTERM, SIGINT, SIGUSR1, SIGUSR2) in the
// calling thread; call it first in main, before any thread starts, so that
// every thread inherits the mask and only the signal thread takes them.
void blockControlSignals();

// Runs the module as the daemon in the foreground: starts it (a failed start
// prints "Service failed on mvtarnwick: <text>" and returns 1), takes the
// control signals on a thread of its own (SIGUSR1 pause, SIGUSR2 continue,
// SIGTERM and SIGINT stop), and runs the ticks on the calling thread until
// stopped. After a stop it waits, boundedly, for the address probes that
// still run, then keeps them off the database; when some still wait for a
// name lookup after the wait, it writes one line and ends the process at once
// (status 0) instead of returning. The alert mails still in outbox are sent
// for a moment after the ticks have ended (MailOutbox::stop). Returns the
// exit status.
int runService(Tmvtarnwick& module, mail::MailOutbox& outbox);

}  // namespace tarnwick::service
