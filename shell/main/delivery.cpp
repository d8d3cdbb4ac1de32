// Entry point of the delivery program.
int main() {
  return 0;
}
