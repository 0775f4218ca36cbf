#include <cstdio>
int main() { std::puts("recconv: not built yet"); return 2; }
