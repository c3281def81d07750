// A DLL whose export table holds each kind of entry the export lookups must handle: named
// exports, an export by ordinal only and a forwarder (see ImageToolsTestDll.def).
extern "C" {

int NamedExport() {
    return 0x1234;
}
int SecondExport() {
    return 0x5678;
}
int UnnamedExport() {
    return 0x7777;
}
}
