// The program that proves a static library links what it uses: it is linked
// with all of the library's objects and is never run.
int main() { return 0; }
