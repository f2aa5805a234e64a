// An X server that never answers: listens on the socket of display N,
// accepts every connection and reads what comes, but never replies, so that
// a client's first request waits without end. Runs until it is killed;
// velmora-silent-display N.
#include <sys/poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-silent-display N\n");
        return 2;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", std::atoi(argv[1]));
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        std::perror("velmora-silent-display");
        return 1;
    }
    // The listener and the connections accepted, read and never answered.
    pollfd watched[64] = {{listener, POLLIN, 0}};
    int count = 1;
    for (;;) {
        if (poll(watched, nfds_t(count), -1) < 0) continue;
        if ((watched[0].revents & POLLIN) && count < 64) watched[count++] = {accept(listener, nullptr, nullptr), POLLIN, 0};
        char ignored[4096];
        for (int i = 1; i < count; ++i)
            if (watched[i].revents & (POLLIN | POLLHUP)) {
                if (read(watched[i].fd, ignored, sizeof ignored) <= 0) watched[i].fd = -1;
            }
    }
}
