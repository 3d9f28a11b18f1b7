/* Supplies the constant 3 from a header that High.cpp includes; being inline, it can sit in more
   than one source. */
inline int MidValue() { return 3; }
