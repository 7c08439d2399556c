INPUT(in.o)
