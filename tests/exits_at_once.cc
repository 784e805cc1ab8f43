// A build that ends as soon as it starts (status 3), carrying the next version's stamp: what
// the self-update tests publish as a release whose start fails at once.
int main() { return 3; }
