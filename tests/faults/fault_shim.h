/* Fault injection for tests (fault_shim.c): the n-th call of chosen kinds
 * fails, in a program that links the shim or has it preloaded. */
#ifndef FAULT_SHIM_H
#define FAULT_SHIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts counting the calls of `kinds` ("malloc,fopen", ...); the nth of
 * them fails (0: none does). */
void fault_arm(const char *kinds, long nth);
/* Stops counting: the number of calls counted since fault_arm. */
long fault_disarm(void);

#ifdef __cplusplus
}
#endif

#endif
