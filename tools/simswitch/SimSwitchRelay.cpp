// simswitch-relay SOCKET STATE ROOT: the pass_persist backend that snmpd
// starts for a switch of a simulated switch farm. It joins snmpd's pipes to
// the farm's socket, where one process serves the backends of every switch,
// so that a farm of many switches costs one interpreter instead of three a
// switch. Ends when either side closes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: simswitch-relay SOCKET STATE ROOT\n");
        return 2;
    }
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    if (sock < 0 || std::strlen(argv[1]) >= sizeof at.sun_path) {
        std::fprintf(stderr, "simswitch-relay: bad socket %s\n", argv[1]);
        return 1;
    }
    std::strcpy(at.sun_path, argv[1]);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        std::fprintf(stderr, "simswitch-relay: cannot reach the farm at %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::string hello = std::string("serve ") + argv[2] + " " + argv[3] + "\n";
    if (!writeAll(sock, hello.data(), hello.size()))
        return 1;
    pollfd fds[2] = {{0, POLLIN, 0}, {sock, POLLIN, 0}};
    char buffer[65536];
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            if (!writeAll(i == 0 ? sock : 1, buffer, static_cast<std::size_t>(n)))
                return 0;
        }
    }
}
