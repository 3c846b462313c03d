// A DLL that reaches the static thread library the two ways a module must
// not, for the check of tests/check_thread_runtime.cmake to find: a
// function-local static with a dynamic initialiser (its guard) and a
// thread_local (emulated).
namespace {

struct Counter {
    explicit Counter(int start) : value(start) {}
    int value;
};

thread_local int t_calls = 0;

int Next(int start) {
    static Counter counter(start);
    return ++counter.value;
}

}  // namespace

extern "C" __declspec(dllexport) int FixtureCall(int start) {
    return Next(start) + ++t_calls;
}
