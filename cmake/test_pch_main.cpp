// The owner of the test programs' precompiled GoogleTest headers; it runs
// nothing.
int main() { return 0; }
