// `mirelo-test`: the desktop program with the test commands added, for the window tests
// only (never installed).
#include "program.hpp"
#include "test_commands.hpp"

int main() {
    return mirelo::desktop::run_program(mirelo::desktop::test_invoke_handler);
}
