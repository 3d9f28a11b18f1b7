// Declares Low and returns its result minus one from main, so a Low that returns 1 makes the
// program exit with status zero.
int Low(); int main() { return Low() - 1; }
