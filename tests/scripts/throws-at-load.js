throw new Error('this bundle fails while loading');
