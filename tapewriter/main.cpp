// tapewriter: a P file -> the tape signal.
int main() { return 0; }
