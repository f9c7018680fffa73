// Small C programs as a learner writes them, shared by the run tests of the script
// adapter and of the run session.
#pragma once

namespace mirelo::test {

// Valid C that is no valid C++: malloc's result without a cast, a variable named new.
// Prints "new=6".
inline constexpr const char* kCOnlySource =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "int main(void) {\n"
    "    int *a = malloc(3 * sizeof *a);\n"
    "    int new = 0;\n"
    "    for (int i = 0; i < 3; ++i) { a[i] = i + 1; new += a[i]; }\n"
    "    free(a);\n"
    "    printf(\"new=%d\\n\", new);\n"
    "    return 0;\n"
    "}\n";

// Asks with a prompt that has no line feed, then reads a word: "Enter your name: ",
// then "Hello, <word>!".
inline constexpr const char* kCPromptSource = "#include <stdio.h>\n"
                                              "int main(void) {\n"
                                              "    char name[64];\n"
                                              "    printf(\"Enter your name: \");\n"
                                              "    if (scanf(\"%63s\", name) != 1) return 1;\n"
                                              "    printf(\"Hello, %s!\\n\", name);\n"
                                              "    return 0;\n"
                                              "}\n";

// Uses the maths library, with values the compiler cannot work out beforehand (from
// argc), so that it must be linked: prints kCMathOutput when started without arguments.
inline constexpr const char* kCMathSource =
    "#include <math.h>\n"
    "#include <stdio.h>\n"
    "int main(int argc, char** argv) {\n"
    "    (void)argv;\n"
    "    printf(\"%.4f %.1f\\n\", sqrt(argc + 1.0), pow(2.0, argc + 9));\n"
    "    return 0;\n"
    "}\n";
inline constexpr const char* kCMathOutput = "1.4142 1024.0\n";

} // namespace mirelo::test
