// A minimal library for the loader's tests; two builds differ in the value.
extern "C" __attribute__((visibility("default"))) int LoaderModuleValue()
{
    return LOADER_MODULE_VALUE;
}
