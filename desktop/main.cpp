// The desktop program `mirelo`.
#include "program.hpp"

int main() {
    return mirelo::desktop::run_program();
}
