// A setter of one field of the kinetics state: a new value or a function of the current one.
export type FieldSetter<T> = (next: T | ((prev: T) => T)) => void;
