// Prints its process id, then keeps a timer running for as long as it lives.
console.log(`script pid ${process.pid}`);
setInterval(() => {}, 1000);
