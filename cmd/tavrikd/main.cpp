// Placeholder until the HTTP front lands.
int main() { return 0; }
