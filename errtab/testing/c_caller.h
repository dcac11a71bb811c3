/* The C caller's one function, for the C++ test that runs it. */
#ifndef ERRTAB_TESTING_C_CALLER_H_
#define ERRTAB_TESTING_C_CALLER_H_

#ifdef __cplusplus
extern "C" {
#endif

/* c_caller_report()

   Installs a C hook, reports code 77 from a private table through faultlog, restores the previous hook and
   returns what the hook saw as "whoami|code|text". */
const char *c_caller_report(void);

#ifdef __cplusplus
}
#endif

#endif /* ERRTAB_TESTING_C_CALLER_H_ */
