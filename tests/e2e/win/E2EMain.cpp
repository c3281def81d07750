// main() of end-to-end test programs that run inside Wine's virtual desktop: `wine explorer
// /desktop=...` does not pass the program's exit code on, so it is also written to the file
// named by QV_EXIT_CODE_FILE.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (const char* path = std::getenv("QV_EXIT_CODE_FILE")) {
        if (FILE* file = std::fopen(path, "w")) {
            std::fprintf(file, "%d\n", result);
            std::fclose(file);
        }
    }
    return result;
}
