// TODO(cli): implement.
int main() { return 0; }
