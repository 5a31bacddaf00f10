// The SQL Server stand-in: placeholder until the server lands.
int main() { return 1; }
