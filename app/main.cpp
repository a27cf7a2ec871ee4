#include <cstdio>

int main(int argc, char** argv)
{
    std::fprintf(stderr, "Lorvantica QN: the main window is not built yet; the image library and its tools are.\n");
    return 1;
}
