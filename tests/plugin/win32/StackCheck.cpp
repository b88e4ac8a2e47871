#include "StackCheck.h"

// uint32_t tolvane_call_measuring_stack(fn, args, count, int32_t *delta)
// (cdecl): pushes args[count-1] .. args[0], calls fn, stores ESP after the
// call minus ESP before the pushes, restores ESP and returns EAX.
extern "C" uint32_t tolvane_call_measuring_stack(const void *function, const uint32_t *args,
                                                 uint32_t count, int32_t *delta);

asm(R"(
    .text
    .globl _tolvane_call_measuring_stack
    .def _tolvane_call_measuring_stack; .scl 2; .type 32; .endef
_tolvane_call_measuring_stack:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %edi
    movl %esp, %ebx
1:  testl %edi, %edi
    jz 2f
    decl %edi
    pushl (%esi,%edi,4)
    jmp 1b
2:  call *8(%ebp)
    movl %esp, %ecx
    subl %ebx, %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    movl %ebx, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace tolvane::test {

StackCall CallMeasuringStack(const void *function, const uint32_t *args, uint32_t count)
{
    StackCall call{0, 0};
    call.result = tolvane_call_measuring_stack(function, args, count, &call.stackDelta);
    return call;
}

}  // namespace tolvane::test
