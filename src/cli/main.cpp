#include <cstdio>

int main() {
    std::fputs("usage: kestrova-cli scan PATH [--top N] [--json]\n", stderr);
    return 2;
}
