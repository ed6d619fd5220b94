// A library that loads fine but does not export "Run".
extern "C" __attribute__((visibility("default"))) int NotTheEntryPoint()
{
    return 0;
}
