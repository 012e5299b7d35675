// Linked with the whole of one room's library and only what that room may use:
// a call against the flow of the rooms is then a symbol no library defines.
int main() {
    return 0;
}
