// The stack probe GCC calls before reserving a frame larger than one 4 KB page. Windows
// commits a thread's stack one guard page at a time, so such a frame must touch every
// page on its way down, in order; skipping the guard page would fault.
//
// In: eax = the frame size. Touches each page from the caller's stack pointer down to
// esp - eax and returns with esp and every register unchanged (GCC itself subtracts the
// size afterwards).
asm(R"(
    .section .text$___chkstk_ms,"x"
    .globl ___chkstk_ms
    .p2align 4
___chkstk_ms:
    pushl %ecx
    pushl %eax
    leal 12(%esp), %ecx      # the caller's stack pointer, before its call
1:  cmpl $0x1000, %eax
    jb 2f
    subl $0x1000, %ecx
    orl $0, (%ecx)           # touch the next page down
    subl $0x1000, %eax
    jmp 1b
2:  subl %eax, %ecx
    orl $0, (%ecx)           # and the last, partial one
    popl %eax
    popl %ecx
    ret
    .text
)");
