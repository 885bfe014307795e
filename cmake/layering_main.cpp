// Entry point of the link-only layering checks: the programs are linked, never run.
int main() { return 0; }
