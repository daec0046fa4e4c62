#include <cstdio>
#include <cstdlib>

// Stands in for a desktop helper such as xdg-open: appends its arguments, one a line, to the file
// that PELLARO_TEST_RECORD_FILE names, so a test sees what the program under test asked for.
int main(int argc, char** argv) {
    const char* path = std::getenv("PELLARO_TEST_RECORD_FILE");
    if (!path)
        return 2;
    std::FILE* file = std::fopen(path, "a");
    if (!file)
        return 3;
    for (int index = 1; index < argc; ++index)
        std::fprintf(file, "%s\n", argv[index]);
    return std::fclose(file) == 0 ? 0 : 4;
}
