// A program that carries the tool's own version resource, for reading its file version back.
int main() {
    return 0;
}
