#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("usage: tembrel-cli COMMAND [OPTIONS]\n");
        return 0;
    }
    std::fputs("usage: tembrel-cli COMMAND [OPTIONS]; see tembrel-cli --help\n", stderr);
    return 2;
}
