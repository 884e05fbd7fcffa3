// Built like the agent, without exceptions: asks the containers for what they refuse by throwing,
// then says it went on, which it must never get to.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "length") {
        std::vector<long> many;
        many.reserve(many.max_size() + static_cast<std::size_t>(argc));
    } else if (what == "range") {
        std::string text = "drc";
        text.at(text.size() + static_cast<std::size_t>(argc)) = 'x';
    } else if (what == "allocation") {
        // More than any machine has: operator new fails and throws.
        std::vector<char> huge(std::size_t{1} << 62);
        huge[static_cast<std::size_t>(argc)] = 1;
    } else {
        return 2;
    }
    std::puts("went on after the throw");
    return 0;
}
