// The four entry points of the entry name Count, with nothing behind them.
#if defined(_WIN32)
#define COUNT_API extern "C" __declspec(dllexport)
#else
#define COUNT_API extern "C" __attribute__((visibility("default")))
#endif

COUNT_API int GetCountInfo() {
    return 1;
}
COUNT_API int GetCountInit() {
    return 1;
}
COUNT_API void* GetCountInstance() {
    return nullptr;
}
COUNT_API const char* GetCountDependSvr() {
    return "";
}
