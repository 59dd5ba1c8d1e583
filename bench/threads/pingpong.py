# Two threads pass a turn back and forth through a threading.Condition;
# prints the round trips made, then the seconds they took.
import threading
import time

ROUNDS = 20000
cond = threading.Condition()
state = {'turn': 'ping', 'trips': 0}


def player(me, other):
    for _ in range(ROUNDS):
        with cond:
            while state['turn'] != me:
                cond.wait()
            if me == 'pong':
                state['trips'] += 1
            state['turn'] = other
            cond.notify()


start = time.perf_counter()
a = threading.Thread(target=player, args=('ping', 'pong'))
b = threading.Thread(target=player, args=('pong', 'ping'))
a.start()
b.start()
a.join()
b.join()
print(state['trips'])
print('%f' % (time.perf_counter() - start))
